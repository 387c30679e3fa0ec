/*
 * Starts and ends threads through the C runtime and Win32. start_thread packs the name and body
 * into a heap Start, which thread_entry takes over; the handle stays in the Thread until join or
 * detach closes it.
 */
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "base/thread.h"
#include "base/utf.h"

namespace zv {

namespace {

struct Start {
  std::string name;
  MoveFunction<void()> body;
};

// SetThreadDescription exists from Windows 10 1607 on; older systems (and some
// wine versions) lack it, so it is looked up at run time.
void set_thread_description(const std::string& name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  FARPROC p = GetProcAddress(kernel, "SetThreadDescription");
  if (p == nullptr) return;
  auto fn = reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void (*)()>(p));
  const std::u16string wide = utf8_to_utf16(name);
  fn(GetCurrentThread(), reinterpret_cast<PCWSTR>(wide.c_str()));
}

// noexcept makes an exception that leaves the body end the program.
unsigned __stdcall thread_entry(void* arg) noexcept {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (!start->name.empty()) set_thread_description(start->name);
  MoveFunction<void()> body = std::move(start->body);
  // Freed before the body runs, so the name isn't kept for the thread's whole life.
  start.reset();
  body();
  return 0;
}

}  // namespace

std::string system_thread_name(std::string_view name) { return std::string(name); }

Expected<Thread, int> start_thread(ThreadOptions options, MoveFunction<void()> body) {
  auto start = std::make_unique<Start>(Start{system_thread_name(options.name), std::move(body)});
  // The size is the stack's reservation, as a thread of the system's own would get.
  const unsigned flags = options.stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
  // _beginthreadex takes an unsigned size, so a larger request is held at UINT_MAX instead of
  // wrapping to a small one.
  const auto stack_size = static_cast<unsigned>(std::min<std::size_t>(options.stack_size, UINT_MAX));
  const std::uintptr_t handle = _beginthreadex(nullptr, stack_size, thread_entry, start.get(), flags, nullptr);
  if (handle == 0) return unexpected(static_cast<int>(GetLastError()));
  // Given up only after success, so a failed start still frees it. The new thread may already have
  // deleted the object; release() doesn't touch it.
  start.release();
  Thread thread;
  thread.native_ = handle;
  thread.joinable_ = true;
  return thread;
}

void Thread::join() {
  if (!joinable_) return;
  HANDLE h = reinterpret_cast<HANDLE>(native_);
  WaitForSingleObject(h, INFINITE);
  // Waiting doesn't free the handle, so it is closed here.
  CloseHandle(h);
  joinable_ = false;
  native_ = 0;
}

void Thread::detach() {
  if (!joinable_) return;
  // Closing the handle doesn't stop the thread; it only gives up the means to wait for it.
  CloseHandle(reinterpret_cast<HANDLE>(native_));
  joinable_ = false;
  native_ = 0;
}

}  // namespace zv
