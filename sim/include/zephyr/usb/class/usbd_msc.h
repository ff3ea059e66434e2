// The mass-storage class's logical units: each serves one disk of the
// disk-access layer under its SCSI inquiry strings (vendor up to 8
// characters, product up to 16, revision up to 4).
#pragma once

struct usbd_msc_lun {
    struct usbd_msc_lun *sim_next;
    const char *disk;
    const char *vendor;
    const char *product;
    const char *revision;
};

// Links a unit into the class's table (before the class is initialised).
void sim_usbd_msc_lun_add(struct usbd_msc_lun *lun);

#define USBD_DEFINE_MSC_LUN(id, disk_name, t_vendor, t_product, t_revision)               \
    static_assert(sizeof(t_vendor) - 1 <= 8, "vendor: 8 characters");                      \
    static_assert(sizeof(t_product) - 1 <= 16, "product: 16 characters");                  \
    static_assert(sizeof(t_revision) - 1 <= 4, "revision: 4 characters");                  \
    static struct usbd_msc_lun usbd_msc_lun_##id = {nullptr, disk_name, t_vendor, t_product, \
                                                    t_revision};                            \
    [[maybe_unused]] static const bool usbd_msc_lun_added_##id =                            \
        (sim_usbd_msc_lun_add(&usbd_msc_lun_##id), true)
