#pragma once

// What the generated header includes comes first, so the rename below touches it alone.
#include <stddef.h>
#include <stdint.h>
#include <wayland-client.h>

// The generated layer-shell header names an argument `namespace`, which C++ reserves.
#define namespace layerNamespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
