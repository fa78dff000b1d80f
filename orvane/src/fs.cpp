#include "fs.h"

#include "orvane/orvane.h"

namespace orvane {

void resetOpenFileCount() {}

}  // namespace orvane

extern "C" {

int32_t File_VolInfo(char*) { return -1; }
int32_t File_Create(const char*, int32_t) { return -1; }
int32_t File_Close(void) { return -1; }
int32_t File_Read(void*, int32_t) { return -1; }
int32_t File_Write(const void*, int32_t) { return -1; }
int32_t File_Delete(const char*) { return -1; }
int32_t File_SetPointer(int32_t, int32_t) { return -1; }
int32_t File_Count(void) { return -1; }
int32_t File_List(void*, int32_t) { return -1; }
}
