// The displayio module table. One entry per class; the display tree's
// classes join here as they are built.
#include "shared-bindings/displayio/__init__.h"

#include "py/objmodule.h"
#include "shared-bindings/displayio/Colorspace.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"

// Maps the names that Python code finds in displayio to the type objects defined elsewhere, and
// wraps that map in a constant module object. Nothing runs here: a class becomes reachable by
// having a row in this table, and its header must be included for the type to be known.
static const ku_rom_map_elem_t displayio_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_displayio)},
    {KU_ROM_QSTR(KU_QSTR_Bitmap), KU_ROM_PTR(&displayio_bitmap_type)},
    {KU_ROM_QSTR(KU_QSTR_ColorConverter), KU_ROM_PTR(&displayio_colorconverter_type)},
    {KU_ROM_QSTR(KU_QSTR_Colorspace), KU_ROM_PTR(&displayio_colorspace_type)},
    {KU_ROM_QSTR(KU_QSTR_Group), KU_ROM_PTR(&displayio_group_type)},
    {KU_ROM_QSTR(KU_QSTR_OnDiskBitmap), KU_ROM_PTR(&displayio_ondiskbitmap_type)},
    {KU_ROM_QSTR(KU_QSTR_Palette), KU_ROM_PTR(&displayio_palette_type)},
    {KU_ROM_QSTR(KU_QSTR_TileGrid), KU_ROM_PTR(&displayio_tilegrid_type)},
};
static KU_DEFINE_CONST_DICT(displayio_module_globals, displayio_module_globals_table);
// The cast drops const only to suit the type of the field; the dictionary itself is constant and
// must not be written through this pointer.
const ku_obj_module_t displayio_module = {{&ku_type_module},
                                          const_cast<ku_obj_dict_t *>(&displayio_module_globals)};
