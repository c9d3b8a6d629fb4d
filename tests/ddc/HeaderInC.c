/* Compiled as C: the public header must stay usable from plain C. */
#include "ddc/ddc.h"

int lumerestDdcCallFromC(uint32_t displayID);

/* 0: identity found and brightness read; otherwise the first step that failed. */
int lumerestDdcCallFromC(uint32_t displayID)
{
    char identity[64];
    uint16_t current = 0;
    uint16_t maximum = 0;
    if (!LRDisplayIdentity(displayID, identity, sizeof identity)) {
        return 1;
    }
    if (!LRReadBrightness(displayID, &current, &maximum)) {
        return 2;
    }
    if (!LRWriteBrightness(displayID, (uint16_t)(maximum - current))) {
        return LRLastDDCError()[0] != '\0' ? 3 : 4;
    }
    return 0;
}
