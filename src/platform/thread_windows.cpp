// A thread of the given stack size (reserved, as the system's default stack
// is) and name, started with CreateThread and waited for.
#include <windows.h>

#include <memory>
#include <string>

#include "fw/system_windows.h"
#include "platform/thread.h"

namespace velloom::platform {
namespace {

struct Start {
  std::function<void()> fn;
  std::wstring name;
};

// SetThreadDescription exists from Windows 10 1607 on; looked up at run time
// so that older systems start the thread all the same.
void set_thread_name(const std::wstring& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set) set(GetCurrentThread(), name.c_str());
}

DWORD WINAPI thread_main(void* p) {
  std::unique_ptr<Start> start(static_cast<Start*>(p));
  set_thread_name(start->name);
  start->fn();
  return 0;
}

}  // namespace

fw::Status run_on_thread(std::size_t stack_size, const char* name, std::function<void()> fn) {
  auto start = std::make_unique<Start>(Start{std::move(fn), fw::win::to_wide(name ? name : "")});
  HANDLE thread =
      CreateThread(nullptr, stack_size, thread_main, start.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return fw::make_error(fw::win::error_text(GetLastError()));
  start.release();  // the thread owns it now
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return fw::ok_status();
}

}  // namespace velloom::platform
