#pragma once
// Error and warning reports of the container and value-text code.
//
//   ORLA_ERROR_MSG("bool not yet supported");  // stderr: <file>:<line>: [Error] bool not yet
//   supported ORLA_ERROR;                                // stderr: <file>:<line>: [Error]   (empty
//   message) ORLA_WARNING_MSG("double -> float");       // stderr: <file>:<line>: [Warning] double
//   -> float
//
// <file> is __FILE__ of the reporting code; the build maps the repository root away
// (-fmacro-prefix-map), so it reads e.g. "Stuff/IO.h" or "Stuff/Containers/AbstractVector.h".
// An error report flushes standard error and then calls the debug-break hook psnip_trap(),
// which returns when no debugger is attached; a warning report does not call the hook.

#include "Stuff/DebugTrap.h"

namespace orla {

/// Writes "%s:%i: [Error] %s\n" to standard error, flushes it, then calls psnip_trap().
void report_error(const char* file, int line, const char* message);
/// Writes "%s:%i: [Warning] %s\n" to standard error and flushes it.
void report_warning(const char* file, int line, const char* message);

}  // namespace orla

#define ORLA_ERROR_MSG(msg) ::orla::report_error(__FILE__, __LINE__, (msg))
#define ORLA_ERROR ORLA_ERROR_MSG("")
#define ORLA_WARNING_MSG(msg) ::orla::report_warning(__FILE__, __LINE__, (msg))
#define ORLA_WARNING ORLA_WARNING_MSG("")
