#pragma once

namespace zv {

// Makes the calling thread flush subnormal floats to zero (results and inputs), so
// decaying filter states never fall into slow subnormal arithmetic. Audio callbacks call
// it on entry: it is a register write, not a system call. The mode stays with the thread
// (and the threads it starts), so a test thread that drives callbacks keeps it too.
void flush_denormals_to_zero() noexcept;

}  // namespace zv
