// The PLY file library: reading and writing PLY files (ascii, binary little- and big-endian),
// typed access to element properties with numeric conversion. Include this header.
#pragma once

#include "plyio/element.h"
#include "plyio/error.h"
#include "plyio/plydata.h"
#include "plyio/types.h"
