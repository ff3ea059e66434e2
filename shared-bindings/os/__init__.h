// The os module's implementation entry points.
#pragma once

void common_hal_os_chdir(const char *path);
