/*
 * Translates usbip headers between the Header struct and their 48 bytes on the stream, and
 * prepares the headers of answers. encode and decode mirror each other: both handle five common
 * fields first, then switch on the command for the rest, so a change of layout has to be made in
 * both. The answer builders copy the identifying fields from the request and leave the others at
 * their defaults, ready for encode. Nothing here keeps state or touches a socket.
 */
#include "usbip_wire.h"

#include <algorithm>

namespace phonesim::usbip {
namespace {

// Byte offsets in the header.
constexpr size_t kCommand = 0;
constexpr size_t kSeqnum = 4;
constexpr size_t kDevid = 8;
constexpr size_t kDirection = 12;
constexpr size_t kEndpoint = 16;
// The remaining 28 bytes are filled exactly by a submit: five 32-bit fields (20 bytes) and the
// 8-byte setup packet.
constexpr size_t kSpecific = 20;  // the command's own fields start here

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Negative values travel as two's complement: -32 becomes 0xFFFFFFE0 and is written as FF FF FF
// E0.
void putSigned(uint8_t* p, int32_t v) {
    put32(p, static_cast<uint32_t>(v));
}

uint32_t get32(const uint8_t* p) {
    // Each shifted byte is widened to unsigned first; as a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int32_t getSigned(const uint8_t* p) {
    return static_cast<int32_t>(get32(p));
}

}  // namespace

std::array<uint8_t, kHeaderSize> encode(const Header& h) {
    // Zeroed at the start, so the bytes a command does not use are sent as 0 rather than as
    // leftover memory.
    std::array<uint8_t, kHeaderSize> out{};
    uint8_t* p = out.data();
    put32(p + kCommand, h.command);
    put32(p + kSeqnum, h.seqnum);
    put32(p + kDevid, h.devid);
    put32(p + kDirection, h.direction);
    put32(p + kEndpoint, h.endpoint);
    uint8_t* s = p + kSpecific;
    switch (h.command) {
        case kCmdSubmit:
            put32(s, h.transferFlags);
            putSigned(s + 4, h.transferLength);
            putSigned(s + 8, h.startFrame);
            putSigned(s + 12, h.packetCount);
            putSigned(s + 16, h.interval);
            // Copied byte for byte: the setup packet keeps its own little-endian order.
            std::copy(h.setup.begin(), h.setup.end(), s + 20);
            break;
        case kRetSubmit:
            putSigned(s, h.status);
            putSigned(s + 4, h.actualLength);
            putSigned(s + 8, h.startFrame);
            putSigned(s + 12, h.packetCount);
            putSigned(s + 16, h.errorCount);
            break;
        case kCmdUnlink:
            put32(s, h.unlinkSeqnum);
            break;
        case kRetUnlink:
            putSigned(s, h.status);
            break;
        default:
            break;
    }
    return out;
}

std::optional<Header> decode(std::span<const uint8_t, kHeaderSize> bytes) {
    const uint8_t* p = bytes.data();
    const uint8_t* s = p + kSpecific;
    // Fields that the command does not carry keep their defaults from the struct.
    Header h;
    h.command = get32(p + kCommand);
    h.seqnum = get32(p + kSeqnum);
    h.devid = get32(p + kDevid);
    h.direction = get32(p + kDirection);
    h.endpoint = get32(p + kEndpoint);
    switch (h.command) {
        case kCmdSubmit:
            h.transferFlags = get32(s);
            h.transferLength = getSigned(s + 4);
            h.startFrame = getSigned(s + 8);
            h.packetCount = getSigned(s + 12);
            h.interval = getSigned(s + 16);
            std::copy(s + 20, s + 28, h.setup.begin());
            return h;
        case kRetSubmit:
            h.status = getSigned(s);
            h.actualLength = getSigned(s + 4);
            h.startFrame = getSigned(s + 8);
            h.packetCount = getSigned(s + 12);
            h.errorCount = getSigned(s + 16);
            return h;
        case kCmdUnlink:
            h.unlinkSeqnum = get32(s);
            return h;
        case kRetUnlink:
            h.status = getSigned(s);
            return h;
        default:
            // Without a known command the meaning of the remaining bytes is unclear, so the common
            // fields are dropped too.
            return std::nullopt;
    }
}

Header retSubmit(const Header& submit, int32_t status, int32_t actualLength) {
    // Start frame, packet count and error count stay 0, which fits a device without isochronous
    // transfers.
    Header h;
    h.command = kRetSubmit;
    h.seqnum = submit.seqnum;
    h.devid = submit.devid;
    h.direction = submit.direction;
    h.endpoint = submit.endpoint;
    h.status = status;
    h.actualLength = actualLength;
    return h;
}

Header retUnlink(const Header& unlink, int32_t status) {
    Header h;
    h.command = kRetUnlink;
    // This is the number of the unlink message itself, not unlinkSeqnum, which names the submit to
    // cancel. Direction and endpoint stay 0.
    h.seqnum = unlink.seqnum;
    h.devid = unlink.devid;
    h.status = status;
    return h;
}

}  // namespace phonesim::usbip
