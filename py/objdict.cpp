// `dict`. Stand-in until the containers issue lands: the type exists so that
// fixed dictionaries (type and module attribute tables) have their type.
#include "py/map.h"

KU_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ku_type_dict, KU_QSTR_dict, 0);
