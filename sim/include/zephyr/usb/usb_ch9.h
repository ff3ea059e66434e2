// USB 2.0 chapter 9 as the device stack uses it: the setup packet, the
// standard descriptors (packed, little-endian as on the wire), request codes,
// descriptor types, feature selectors and the configuration attributes.
#pragma once

#include <cstdint>

#include <zephyr/sys/util.h>

// Gives control requests and descriptors their exact byte layout, along with the numbers that go
// in their fields. A request arrives as the eight-byte setup packet; the USB_REQTYPE_GET_ macros
// split its first byte, and the request, descriptor and feature codes are matched against the
// other fields. Packing removes padding and the size checks pin the result, but 16-bit fields stay
// in host byte order, so they match the bus only on a little-endian machine.
struct usb_setup_packet {
    uint8_t bmRequestType;
    uint8_t bRequest;
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
} __attribute__((packed));
static_assert(sizeof(struct usb_setup_packet) == 8);

// bmRequestType: direction (bit 7), type (bits 6..5), recipient (bits 4..0).
#define USB_REQTYPE_DIR_TO_DEVICE 0
#define USB_REQTYPE_DIR_TO_HOST 1
#define USB_REQTYPE_TYPE_STANDARD 0
#define USB_REQTYPE_TYPE_CLASS 1
#define USB_REQTYPE_TYPE_VENDOR 2
#define USB_REQTYPE_RECIPIENT_DEVICE 0
#define USB_REQTYPE_RECIPIENT_INTERFACE 1
#define USB_REQTYPE_RECIPIENT_ENDPOINT 2
// The three getters return shifted-down values, to be compared with the constants above and not
// with the raw byte: 0xA1 gives direction 1 (to host), type 1 (class) and recipient 1 (interface).
#define USB_REQTYPE_GET_DIR(t) (((t) >> 7) & 1u)
#define USB_REQTYPE_GET_TYPE(t) (((t) >> 5) & 3u)
#define USB_REQTYPE_GET_RECIPIENT(t) ((t) & 0x1Fu)

// Standard requests.
#define USB_SREQ_GET_STATUS 0x00
#define USB_SREQ_CLEAR_FEATURE 0x01
#define USB_SREQ_SET_FEATURE 0x03
// The device must still answer the status stage of this request at its old address; the new one
// applies after that.
#define USB_SREQ_SET_ADDRESS 0x05
#define USB_SREQ_GET_DESCRIPTOR 0x06
#define USB_SREQ_SET_DESCRIPTOR 0x07
#define USB_SREQ_GET_CONFIGURATION 0x08
#define USB_SREQ_SET_CONFIGURATION 0x09
#define USB_SREQ_GET_INTERFACE 0x0A
#define USB_SREQ_SET_INTERFACE 0x0B
#define USB_SREQ_SYNCH_FRAME 0x0C

// Descriptor types.
#define USB_DESC_DEVICE 1
#define USB_DESC_CONFIGURATION 2
#define USB_DESC_STRING 3
#define USB_DESC_INTERFACE 4
#define USB_DESC_ENDPOINT 5
#define USB_DESC_DEVICE_QUALIFIER 6
#define USB_DESC_INTERFACE_ASSOC 11
// The interface type 4 with the class type bits added: 0x20 | 0x04.
#define USB_DESC_CS_INTERFACE 0x24

// Feature selectors.
#define USB_SFS_ENDPOINT_HALT 0x00
#define USB_SFS_REMOTE_WAKEUP 0x01

// GET_STATUS answer bits for the device.
#define USB_GET_STATUS_SELF_POWERED BIT(0)
#define USB_GET_STATUS_REMOTE_WAKEUP BIT(1)

// Configuration attributes (bmAttributes); bit 7 is always set.
#define USB_SCD_RESERVED BIT(7)
// Self-powered is bit 6 here but bit 0 in the GET_STATUS answer, so the two sets of flags can't be
// interchanged.
#define USB_SCD_SELF_POWERED BIT(6)
#define USB_SCD_REMOTE_WAKEUP BIT(5)

// Endpoint addresses and attributes.
#define USB_EP_DIR_MASK 0x80u
#define USB_EP_DIR_IN 0x80u
#define USB_EP_DIR_OUT 0x00u
#define USB_EP_DIR_IS_IN(ep) (((ep) & USB_EP_DIR_MASK) == USB_EP_DIR_IN)
#define USB_EP_DIR_IS_OUT(ep) (!USB_EP_DIR_IS_IN(ep))
// The index alone doesn't identify an endpoint: 0x81 and 0x01 both give 1 but are separate IN and
// OUT endpoints.
#define USB_EP_GET_IDX(ep) ((ep) & 0x0Fu)
#define USB_CONTROL_EP_OUT 0x00u
#define USB_CONTROL_EP_IN 0x80u
#define USB_EP_TYPE_CONTROL 0
#define USB_EP_TYPE_ISO 1
#define USB_EP_TYPE_BULK 2
#define USB_EP_TYPE_INTERRUPT 3
// Mask bmAttributes before comparing types, since isochronous endpoints use higher bits too.
#define USB_EP_TRANSFER_TYPE_MASK 0x03u

struct usb_device_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
} __attribute__((packed));
static_assert(sizeof(struct usb_device_descriptor) == 18);

struct usb_cfg_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    // Counts this descriptor plus the interface, endpoint and class descriptors sent after it.
    uint16_t wTotalLength;
    uint8_t bNumInterfaces;
    uint8_t bConfigurationValue;
    uint8_t iConfiguration;
    uint8_t bmAttributes;
    uint8_t bMaxPower;
} __attribute__((packed));
// Unpacked, the 16-bit member would round the size up to 10.
static_assert(sizeof(struct usb_cfg_descriptor) == 9);

struct usb_if_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bInterfaceNumber;
    uint8_t bAlternateSetting;
    // Endpoint zero is not counted.
    uint8_t bNumEndpoints;
    uint8_t bInterfaceClass;
    uint8_t bInterfaceSubClass;
    uint8_t bInterfaceProtocol;
    uint8_t iInterface;
} __attribute__((packed));
static_assert(sizeof(struct usb_if_descriptor) == 9);

struct usb_ep_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bEndpointAddress;
    uint8_t bmAttributes;
    uint16_t wMaxPacketSize;
    uint8_t bInterval;
} __attribute__((packed));
static_assert(sizeof(struct usb_ep_descriptor) == 7);

struct usb_association_descriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    // Grouped interfaces must be numbered consecutively: first 2 with count 2 covers 2 and 3.
    uint8_t bFirstInterface;
    uint8_t bInterfaceCount;
    uint8_t bFunctionClass;
    uint8_t bFunctionSubClass;
    uint8_t bFunctionProtocol;
    uint8_t iFunction;
} __attribute__((packed));
static_assert(sizeof(struct usb_association_descriptor) == 8);

// Class codes the stack's classes use.
#define USB_BCC_CDC_CONTROL 0x02
#define USB_BCC_CDC_DATA 0x0A
#define USB_BCC_MASS_STORAGE 0x08
#define USB_BCC_MISCELLANEOUS 0xEF
