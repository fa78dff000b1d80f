/*
 * Builds the bytes by which the emulated phone describes itself in either mode, and answers
 * standard USB requests from them. buildDescriptors() composes the interfaces first, then puts the
 * configuration and device descriptors around them; the result is plain data that
 * standardRequest() and sysfsBlob() read without changing it. The host thus sees the same bytes
 * through sysfs and through control transfers. The two text helpers at the end recognise a mode's
 * name and the modem command that switches modes.
 */
#include "usb_descriptors.h"

#include <cctype>
#include <string_view>

namespace phonesim {
namespace {

constexpr uint8_t kLangEnglishUs[] = {0x09, 0x04};

// Writes at the end of the buffer, so the order of the calls is the order of the descriptors in
// the configuration.
void append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

uint8_t lo(uint16_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}
uint8_t hi(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}

void interfaceDescriptor(std::vector<uint8_t>& out, uint8_t number, uint8_t endpoints, uint8_t cls,
                         uint8_t subclass, uint8_t protocol, uint8_t string) {
    append(out, {
                    9,          // bLength
                    0x04,       // bDescriptorType: interface
                    number,     // bInterfaceNumber
                    0,          // bAlternateSetting
                    endpoints,  // bNumEndpoints
                    cls,        // bInterfaceClass
                    subclass,   // bInterfaceSubClass
                    protocol,   // bInterfaceProtocol
                    string,     // iInterface
                });
}

void endpointDescriptor(std::vector<uint8_t>& out, uint8_t address, uint8_t attributes,
                        uint16_t maxPacket, uint8_t interval) {
    append(out, {
                    7,              // bLength
                    0x05,           // bDescriptorType: endpoint
                    address,        // bEndpointAddress
                    attributes,     // bmAttributes: 2 bulk, 3 interrupt
                    lo(maxPacket),  // wMaxPacketSize
                    hi(maxPacket),  //
                    interval,       // bInterval
                });
}

// The CDC ACM pair: a communication interface with its functional
// descriptors and notification endpoint, then the data interface.
void acmFunction(std::vector<uint8_t>& out, uint8_t commString, uint8_t dataString) {
    interfaceDescriptor(out, 0, 1, 0x02, 0x02, 0x01, commString);  // CDC, ACM, AT commands
    append(out, {5, 0x24, 0x00, 0x10, 0x01});                      // CDC header, bcdCDC 1.10
    append(out, {5, 0x24, 0x01, 0x03, 0x01});  // call management: data interface 1
    append(out, {4, 0x24, 0x02, 0x02});        // ACM: line coding and serial state
    append(out, {5, 0x24, 0x06, 0x00, 0x01});  // union: master 0, slave 1
    // Bit 7 of an endpoint address marks the direction towards the host: 0x81 and 0x82 are read by
    // the host, while 0x02 is written by it.
    endpointDescriptor(out, 0x81, 0x03, 16, 8);
    interfaceDescriptor(out, 1, 2, 0x0A, 0x00, 0x00, dataString);  // CDC data
    endpointDescriptor(out, 0x82, 0x02, 64, 0);
    endpointDescriptor(out, 0x02, 0x02, 64, 0);
}

}  // namespace

std::vector<uint8_t> UsbDescriptors::sysfsBlob() const {
    std::vector<uint8_t> blob = device;
    blob.insert(blob.end(), configuration.begin(), configuration.end());
    return blob;
}

std::vector<uint8_t> UsbDescriptors::stringDescriptor(uint8_t index) const {
    if (index == 0) return {4, 0x03, kLangEnglishUs[0], kLangEnglishUs[1]};
    auto it = strings.find(index);
    if (it == strings.end()) return {};
    // The length byte stays 0 until the text is in and its size is known.
    std::vector<uint8_t> out{0, 0x03};
    // Each char becomes one 16-bit unit with a zero high byte, which is right for the ASCII texts
    // used here; a multi-byte character would come out as several units.
    for (char c : it->second) append(out, {static_cast<uint8_t>(c), 0});
    // The cap leaves 2 header bytes and 126 characters of two bytes each; a longer text is cut
    // there, between characters.
    out.resize(std::min<size_t>(out.size(), 254));  // bLength is one byte, even-sized
    out[0] = static_cast<uint8_t>(out.size());
    return out;
}

UsbDescriptors buildDescriptors(UsbMode mode, const UsbIdentity& identity) {
    UsbDescriptors d;
    // Indexes 1 and 2 are named by the device descriptor below, and the plug-in code reads both
    // with at(), which throws if one is absent.
    d.strings = {{1, "Motorola Inc."},
                 {2, "Motorola Phone"},
                 {3, "Motorola Communication Interface"},
                 {4, "Motorola Data Interface"}};
    std::vector<uint8_t> body;
    if (mode == UsbMode::Modem) {
        d.product = identity.modemProduct;
        d.deviceClass = 0x02;  // CDC at device level, as modems declare it
        d.interfaceCount = 2;
        acmFunction(body, 3, 4);
    } else {
        d.product = identity.p2kProduct;
        d.deviceClass = 0x00;  // each interface names its own class
        // Has to equal the number of interfaces appended below (0 and 1, 2 to 7, and 8), because
        // claims of interfaces are checked against this count.
        d.interfaceCount = 9;
        d.strings[5] = "Motorola Accessory Interface";
        d.strings[6] = "Motorola Logger Interface";
        d.strings[7] = identity.commandInterfaceString;
        d.commandStringIndex = 7;
        acmFunction(body, 3, 4);
        // Interfaces 2 to 7: vendor functions of no interest to the host here.
        const uint8_t otherStrings[] = {5, 0, 6, 0, 5, 0};
        for (uint8_t n = 2; n <= 7; ++n)
            interfaceDescriptor(body, n, 0, 0xFF, 0x00, 0x00, otherStrings[n - 2]);
        interfaceDescriptor(body, 8, 0, 0xFF, 0x00, 0x00, d.commandStringIndex);
    }

    // The length covers the 9-byte header and everything behind it, so the body must be complete
    // by now. The modem function takes 58 bytes, which gives 67 (0x43, 0x00); P2K mode adds seven
    // interfaces of 9 bytes, which gives 130 (0x82, 0x00).
    const auto total = static_cast<uint16_t>(9 + body.size());
    d.configuration = {
        9,                 // bLength
        0x02,              // bDescriptorType: configuration
        lo(total),         // wTotalLength
        hi(total),         //
        d.interfaceCount,  // bNumInterfaces
        1,                 // bConfigurationValue
        0,                 // iConfiguration
        0x80,              // bmAttributes: bus powered
        250,               // bMaxPower: 500 mA
    };
    d.configuration.insert(d.configuration.end(), body.begin(), body.end());

    d.device = {
        18,                   // bLength
        0x01,                 // bDescriptorType: device
        0x10,                 // bcdUSB 1.10 (full speed)
        0x01,                 //
        d.deviceClass,        // bDeviceClass
        0,                    // bDeviceSubClass
        0,                    // bDeviceProtocol
        16,                   // bMaxPacketSize0
        lo(identity.vendor),  // idVendor
        hi(identity.vendor),  //
        lo(d.product),        // idProduct
        hi(d.product),        //
        0x01,                 // bcdDevice
        0x00,                 //
        1,                    // iManufacturer
        2,                    // iProduct
        0,                    // iSerialNumber
        1,                    // bNumConfigurations
    };
    return d;
}

std::optional<std::vector<uint8_t>> UsbDescriptors::standardRequest(uint8_t request, uint16_t value,
                                                                    bool in) const {
    std::vector<uint8_t> answer;
    switch (request) {
        case 0x06: {  // GET_DESCRIPTOR
            // The high byte of the value names the kind and the low byte the index: 0x0307 asks
            // for string 7.
            const uint8_t kind = static_cast<uint8_t>(value >> 8);
            const uint8_t index = static_cast<uint8_t>(value & 0xFF);
            if (kind == 0x01)
                answer = device;
            else if (kind == 0x02 && index == 0)
                answer = configuration;
            else if (kind == 0x03)
                answer = stringDescriptor(index);
            // An empty answer means that no such descriptor exists, which the device reports by
            // stalling.
            if (answer.empty()) return std::nullopt;
            break;
        }
        case 0x00:  // GET_STATUS
            answer = {0, 0};
            break;
        case 0x08:  // GET_CONFIGURATION
            answer = {1};
            break;
        case 0x0A:  // GET_INTERFACE
            answer = {0};
            break;
        case 0x09:  // SET_CONFIGURATION
        case 0x0B:  // SET_INTERFACE
        case 0x01:  // CLEAR_FEATURE
        case 0x03:  // SET_FEATURE
            if (in) return std::nullopt;
            // The answer is an empty vector, not nullopt: the request is accepted and has no data
            // stage. Nothing is stored, so the configuration reads as 1 and the interface setting
            // as 0 afterwards too.
            return answer;
        default:
            return std::nullopt;
    }
    // The requests that reach this point all return data, so one sent in the host-to-device
    // direction stalls.
    if (!in) return std::nullopt;
    return answer;
}

std::optional<UsbMode> parseUsbMode(const char* text) {
    // A null text is what the command line passes when the option's value is left out.
    if (text == nullptr) return std::nullopt;
    const std::string_view name(text);
    if (name == "modem") return UsbMode::Modem;
    if (name == "p2k") return UsbMode::P2k;
    return std::nullopt;
}

bool isModeSwitch(const std::string& line) {
    static const char wanted[] = "at+mode=8";
    // The size without the terminating zero is 9. The whole line has to match: "AT+MODE=8" does,
    // while a trailing space or an added character makes it an ordinary line.
    if (line.size() != sizeof wanted - 1) return false;
    for (size_t i = 0; i < line.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != wanted[i]) return false;
    return true;
}

}  // namespace phonesim
