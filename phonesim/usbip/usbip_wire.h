// The usbip messages between a Linux vhci_hcd (the host side) and the device
// end of its stream socket.
//
// Every message starts with a 48-byte header of big-endian 32-bit fields:
// command, sequence number, device id, direction and endpoint number, then
// fields that depend on the command. The host sends CMD_SUBMIT (an URB; the
// data of an OUT transfer follows the header) and CMD_UNLINK (cancel an
// earlier submit). The device answers RET_SUBMIT (the data of an IN transfer
// follows the header) and RET_UNLINK, each with the sequence number of the
// message it answers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace phonesim::usbip {

constexpr size_t kHeaderSize = 48;

constexpr uint32_t kCmdSubmit = 1;
constexpr uint32_t kCmdUnlink = 2;
constexpr uint32_t kRetSubmit = 3;
constexpr uint32_t kRetUnlink = 4;

constexpr uint32_t kDirOut = 0;
constexpr uint32_t kDirIn = 1;

// One header; which of the command-specific fields count depends on command.
struct Header {
    uint32_t command = 0;
    uint32_t seqnum = 0;
    uint32_t devid = 0;
    uint32_t direction = 0;
    uint32_t endpoint = 0;  // number only, 0 to 15

    // CMD_SUBMIT
    uint32_t transferFlags = 0;
    int32_t transferLength = 0;  // bytes of the data stage
    int32_t interval = 0;
    std::array<uint8_t, 8> setup{};  // control transfers: the setup packet as on the bus

    // CMD_SUBMIT and RET_SUBMIT
    int32_t startFrame = 0;
    int32_t packetCount = 0;  // isochronous packets

    // RET_SUBMIT and RET_UNLINK: 0 or a negative errno
    int32_t status = 0;
    // RET_SUBMIT
    int32_t actualLength = 0;
    int32_t errorCount = 0;

    // CMD_UNLINK: the submit to cancel
    uint32_t unlinkSeqnum = 0;
};

std::array<uint8_t, kHeaderSize> encode(const Header& header);

// No value for an unknown command.
std::optional<Header> decode(std::span<const uint8_t, kHeaderSize> bytes);

// The answer to a submit, with the submit's sequence number, device id,
// direction and endpoint.
Header retSubmit(const Header& submit, int32_t status, int32_t actualLength);

// The answer to an unlink: its own sequence number, and 0 when the URB had
// already been answered or -ECONNRESET when it was cancelled.
Header retUnlink(const Header& unlink, int32_t status);

}  // namespace phonesim::usbip
