#pragma once
// psnip_trap — the debug-break hook of the error reports.
//
// Under an attached tracer (a debugger) it raises a breakpoint trap (SIGTRAP) for it and then
// returns. With no tracer attached it returns at once and raises nothing, so the program goes
// on and the operation that reported the error completes with its fallback result. SIGTRAP is
// ignored by the process while it is raised, so a tracer that passes the signal on (strace)
// does not kill the program either.

namespace orla {
/// True when a tracer (a debugger) is attached to the process (Linux: TracerPid of
/// /proc/self/status).
bool debugger_attached();
}  // namespace orla

void psnip_trap();
