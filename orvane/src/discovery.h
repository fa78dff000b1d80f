// Finding the phone's P2K command interface on the USB bus, and waiting for
// it to leave.
#pragma once

#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane {

inline constexpr char kInterfaceStringWanted[] = "Motorola Test Command";
inline constexpr size_t kInterfaceStringWantedLength = sizeof kInterfaceStringWanted - 1;  // 21
inline constexpr size_t kInterfaceStringBufferSize = 261;
inline constexpr size_t kInterfaceStringMaxChars = 128;

// Narrows a raw USB string descriptor (bLength, bDescriptorType 3, then
// UTF-16LE characters) into out: byte i becomes the low byte of character i.
// received is the number of bytes the transfer returned; only characters that
// both bLength and received cover are taken, at most kInterfaceStringMaxChars.
// Returns the character count, or -1 when the bytes are no string descriptor.
int narrowStringDescriptor(const uint8_t* raw, size_t received, char* out);

// Reads string descriptor index (language langId) from the open device within
// timing().stringTimeoutMs and narrows it into buffer
// (kInterfaceStringBufferSize bytes). Returns the character count or -1.
int Usb_GetInterfaceString(libusb_device_handle* handle, uint8_t index, uint16_t langId,
                           char* buffer);

// Whether a narrowed interface string of count characters begins with
// "Motorola Test Command". Only the characters received count.
bool isCommandInterfaceString(const char* buffer, int count);

// Searches the bus. On a match the device is opened, interface 8 claimed, the
// handle installed (setDeviceHandle) and PhoneStatus set to 1; otherwise
// PhoneStatus is 0. Returns whether a phone was opened: the caller goes by
// this answer, not by PhoneStatus read back afterwards. The node of the first
// Motorola device that could not be opened for want of access rights goes to
// blockedNode when it is given and still empty.
bool P2K_FindDevice(std::string* blockedNode = nullptr);

// Returns once the phone opened by P2K_FindDevice has left the bus.
void P2K_WaitRemoval();

// Forgets which device was opened (the removal has been handled).
void P2K_ForgetDevice();

}  // namespace orvane
