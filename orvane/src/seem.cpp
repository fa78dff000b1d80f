#include "orvane/orvane.h"

extern "C" {

int32_t Seem_Read(int32_t, int32_t, int32_t, int32_t, void*) { return -1; }
int32_t Seem_Write(int32_t, int32_t, int32_t, int32_t, const void*) { return -1; }
}
