// Helpers every binding of an object that owns hardware uses.
#pragma once

// ValueError for any use of an object after its deinit().
[[noreturn]] void raise_deinited_error();
