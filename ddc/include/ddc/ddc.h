#pragma once

/* Brightness of external monitors over DDC/CI. Only plain values cross this boundary, so C and
   C++ callers use it alike. Failures are a false result plus, for reads and writes, a text kept
   per thread (LRLastDDCError). Every call finds the monitor's service afresh and may block the
   calling thread for a few hundred milliseconds. */

#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the display's identity text, NUL-terminated UTF-8, into buffer (capacity bytes).
   False when the display has no identity or it does not fit; the buffer is then untouched.
   Never changes the last-error text. */
bool LRDisplayIdentity(uint32_t displayID, char* buffer, size_t capacity);

/* As LRDisplayIdentity, for the identity an earlier version gave the same display, when that was
   another one; false when there is none. What was saved under it belongs to this display. */
bool LRDisplayFormerIdentity(uint32_t displayID, char* buffer, size_t capacity);

/* Reads the monitor's current and maximum brightness. Both outputs are written only on true. */
bool LRReadBrightness(uint32_t displayID, uint16_t* current, uint16_t* maximum);

/* Writes a brightness once, then true only if reading it back gives the same value. */
bool LRWriteBrightness(uint32_t displayID, uint16_t value);

/* The calling thread's last failure text, at most 255 bytes, never null. Reads and writes empty
   it when they start, so it tells why the last one of them returned false. */
const char* LRLastDDCError(void);

#ifdef __cplusplus
}
#endif
