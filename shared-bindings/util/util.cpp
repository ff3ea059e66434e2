// The one message for objects used after deinit().
#include "shared-bindings/util/util.h"

#include "py/runtime.h"

void raise_deinited_error() {
    ku_raise_ValueError(
        KU_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
}
