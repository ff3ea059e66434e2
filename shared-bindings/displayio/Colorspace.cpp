// The members of displayio.Colorspace, in the order the class lists them.
#include "shared-bindings/displayio/Colorspace.h"

#include "shared-module/displayio/ColorConverter.h"

// Makes one constant object for each colour format a ColorConverter accepts as input, carrying the
// matching DISPLAYIO_COLORSPACE_ number. The table then publishes these objects as attributes of
// the class, and the converter's constructor turns a member back into its number through the type.
CV_ENUM_MEMBER(displayio_colorspace, RGB888, KU_QSTR_RGB888, DISPLAYIO_COLORSPACE_RGB888);
CV_ENUM_MEMBER(displayio_colorspace, RGB565, KU_QSTR_RGB565, DISPLAYIO_COLORSPACE_RGB565);
CV_ENUM_MEMBER(displayio_colorspace, RGB565_SWAPPED, KU_QSTR_RGB565_SWAPPED, DISPLAYIO_COLORSPACE_RGB565_SWAPPED);
CV_ENUM_MEMBER(displayio_colorspace, RGB555, KU_QSTR_RGB555, DISPLAYIO_COLORSPACE_RGB555);
CV_ENUM_MEMBER(displayio_colorspace, RGB555_SWAPPED, KU_QSTR_RGB555_SWAPPED, DISPLAYIO_COLORSPACE_RGB555_SWAPPED);
CV_ENUM_MEMBER(displayio_colorspace, BGR565, KU_QSTR_BGR565, DISPLAYIO_COLORSPACE_BGR565);
CV_ENUM_MEMBER(displayio_colorspace, BGR565_SWAPPED, KU_QSTR_BGR565_SWAPPED, DISPLAYIO_COLORSPACE_BGR565_SWAPPED);
CV_ENUM_MEMBER(displayio_colorspace, BGR555, KU_QSTR_BGR555, DISPLAYIO_COLORSPACE_BGR555);
CV_ENUM_MEMBER(displayio_colorspace, BGR555_SWAPPED, KU_QSTR_BGR555_SWAPPED, DISPLAYIO_COLORSPACE_BGR555_SWAPPED);
CV_ENUM_MEMBER(displayio_colorspace, L8, KU_QSTR_L8, DISPLAYIO_COLORSPACE_L8);

// A new format needs a member definition above and a row here; without the row the object exists
// but scripts cannot name it.
static const ku_rom_map_elem_t displayio_colorspace_locals_table[] = {
    CV_ENUM_ENTRY(displayio_colorspace, RGB888, KU_QSTR_RGB888),
    CV_ENUM_ENTRY(displayio_colorspace, RGB565, KU_QSTR_RGB565),
    CV_ENUM_ENTRY(displayio_colorspace, RGB565_SWAPPED, KU_QSTR_RGB565_SWAPPED),
    CV_ENUM_ENTRY(displayio_colorspace, RGB555, KU_QSTR_RGB555),
    CV_ENUM_ENTRY(displayio_colorspace, RGB555_SWAPPED, KU_QSTR_RGB555_SWAPPED),
    CV_ENUM_ENTRY(displayio_colorspace, BGR565, KU_QSTR_BGR565),
    CV_ENUM_ENTRY(displayio_colorspace, BGR565_SWAPPED, KU_QSTR_BGR565_SWAPPED),
    CV_ENUM_ENTRY(displayio_colorspace, BGR555, KU_QSTR_BGR555),
    CV_ENUM_ENTRY(displayio_colorspace, BGR555_SWAPPED, KU_QSTR_BGR555_SWAPPED),
    CV_ENUM_ENTRY(displayio_colorspace, L8, KU_QSTR_L8),
};
// This defines displayio_colorspace_type, against which the ColorConverter constructor resolves
// its input_colorspace argument, so the first macro argument must keep matching the prefix used by
// the members.
CV_ENUM_TYPE(displayio_colorspace, KU_QSTR_displayio, KU_QSTR_Colorspace, displayio_colorspace_locals_table);
