/* orvane: talks to Motorola P2K phones over USB.
 *
 * Plain C interface. Every function returns a 32-bit signed result: 0 or a
 * count on success, -1 on failure (and -1 at once when no phone is open).
 * The library never allocates memory for the caller; every buffer belongs to
 * the caller.
 *
 * The library has no lock: calls must never overlap (one thread at a time).
 *
 * SEEM records:
 * - Seem_Write sends 1 to 10,000 bytes (count is taken as unsigned; only the
 *   first 10,000 bytes of a longer record are sent). 0 on success.
 * - Seem_Read returns the number of bytes copied to destination: the record
 *   the phone sends, cut to count bytes. count is the destination's size and
 *   must be 1 or more (else -1, nothing sent or written). The largest record
 *   it reads is 9,999 bytes (its reply buffer of 10,000 bytes holds a status
 *   byte before the data); a longer reply fails with -1 and leaves the link
 *   usable. A count above 0xFFFF is sent as its low 16 bits, as are the
 *   three addresses, while the copy is still bounded by the whole count.
 */
#ifndef ORVANE_ORVANE_H
#define ORVANE_ORVANE_H

#include <stdint.h>

#if defined(_WIN32)
#define ORVANE_API __declspec(dllexport)
#else
#define ORVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Attribute bits in the low byte of attrLow and of File_Create's attributes. */
#define FA_READONLY 0x01
#define FA_HIDDEN 0x02
#define FA_SYSTEM 0x04

/* Size of one FileListRecord as File_List writes it. */
#define P2K_FILE_RECORD_SIZE 512
/* Size of the buffer that File_VolInfo fills. */
#define P2K_VOLUME_BUFFER_SIZE 512

typedef struct FileInfo {
    uint32_t size;
    uint16_t attrHigh;
    uint16_t attrLow;
} FileInfo;

typedef struct FileListRecord {
    FileInfo info;
    char name[P2K_FILE_RECORD_SIZE - sizeof(FileInfo)]; /* zero-terminated */
} FileListRecord;

/* Called on the library's monitor thread: 1 = phone attached and open,
 * 0 = phone gone. The monitor waits for the callback to return. */
typedef void (*P2K_StatusCallback)(int32_t status);

ORVANE_API int32_t P2K_Init(P2K_StatusCallback callback); /* 1 */
ORVANE_API int32_t P2K_GetStatus(void);                   /* 2 */
ORVANE_API int32_t P2K_Restart(void);                     /* 3 */
ORVANE_API int32_t Seem_Read(int32_t address1, int32_t address2, int32_t address3, int32_t count,
                             void* destination); /* 4 */
ORVANE_API int32_t Seem_Write(int32_t address1, int32_t address2, int32_t address3, int32_t count,
                              const void* source);                    /* 5 */
ORVANE_API int32_t File_VolInfo(char* buffer);                        /* 6 */
ORVANE_API int32_t File_Create(const char* name, int32_t attributes); /* 7 */
ORVANE_API int32_t File_Close(void);                                  /* 8 */
ORVANE_API int32_t File_Read(void* buffer, int32_t count);            /* 9 */
ORVANE_API int32_t File_Write(const void* buffer, int32_t count);     /* 10 */
ORVANE_API int32_t File_Delete(const char* name);                     /* 11 */
ORVANE_API int32_t File_SetPointer(int32_t offset, int32_t origin);   /* 12 */
ORVANE_API int32_t File_Count(void);                                  /* 13 */
ORVANE_API int32_t File_List(void* records, int32_t count);           /* 14 */

/* A Motorola device (USB vendor 22b8) that the monitor found on the bus but
 * may not open, most often because no udev rule gives the user access to it
 * yet. Returns 0 while there is none; otherwise the number of this sighting,
 * 1 or more, which grows whenever a blocked device appears anew (also the
 * same phone unplugged and plugged in again), so that a caller can tell the
 * user once per plug-in. When node is not null and size is 1 or more, the
 * device's node (such as /dev/bus/usb/001/005 or /dev/ttyACM0) is written
 * there, zero-terminated and cut to size bytes; an empty text when there is
 * none. Unlike the other functions it may be called from any thread at any
 * time. */
ORVANE_API int32_t P2K_GetBlockedDevice(char* node, int32_t size); /* 15 */

#ifdef __cplusplus
}
#endif

#endif
