// References this plug-in takes on its own file, so that a host that unloads it
// while the capture library or a peer can still call in does not pull the code
// out from under that call.
//
// A pin is taken on the host thread with the request that makes the later call
// possible (a share, an asynchronous thumbnail request, sound capture, a
// capture card share) and dropped when that call can no longer come. Dropping
// the last reference unloads the plug-in, so a pin dropped on a foreign thread
// goes through a releasing entry point (below): the drop is its last
// instruction, a jump, and the unload function returns straight into the
// caller's code. No plug-in code runs after the release. That caller is the
// capture library, so the library must outlive the release: ExportedInit pins
// it for the life of the process (PinCaptureLibrary), whether or not it pins
// itself.
#pragma once

namespace VANTRELL_COMMON {

using ModulePin = void*;  // the system's module handle; null: no pin held

// Takes one reference on the file this code was loaded from (dlopen of its own
// path with RTLD_NOLOAD on Linux, GetModuleHandleExW on Windows). Null when the
// system refuses, or when this code is linked into a program rather than loaded
// as a library: then nothing needs keeping. [any thread]
ModulePin PinModule() noexcept;

// Drops a pin where something else still holds the plug-in for as long as this
// returns into it: a host thread inside an export (the host's own reference),
// or a foreign thread while another pin is held. Null does nothing. [host
// thread, or any thread under another pin]
void UnpinModule(ModulePin pin) noexcept;

// Keeps the screen capture library loaded until the process ends
// (GetModuleHandleExW with GET_MODULE_HANDLE_EX_FLAG_PIN on Windows, dlopen
// with RTLD_NOLOAD | RTLD_NODELETE on Linux). A releasing entry point returns
// into the library's code after dropping the plug-in's last reference; were the
// plug-in's own reference on its import the library's last, that drop would
// unload the library under its own thread. False when the system refuses.
// [host thread, alone: ExportedInit]
bool PinCaptureLibrary() noexcept;

// The unload (or process exit) has begun: pins still held are abandoned, not
// dropped, because the system is already taking the plug-in down. [host thread,
// alone: the unload path]
void MarkModuleUnloading() noexcept;
bool IsModuleUnloading() noexcept;

// The pin a releasing entry point drops after its body, or null (nothing to
// drop, or the unload has begun). [any thread]
inline ModulePin PinToDrop(ModulePin pin) noexcept { return IsModuleUnloading() ? nullptr : pin; }

}  // namespace VANTRELL_COMMON

// The system function that drops one reference: dlclose (cdecl) on Linux,
// FreeLibrary (stdcall) on Windows. Read by the releasing entry points.
extern "C" void* vantrell_module_release_function() noexcept;

// Releasing entry points. Each defines a function whose machine code calls
// `body` with the same arguments; `body` returns the pin to drop (or null), and
// the entry point then tail-jumps into the release function with that pin, so
// the release returns directly to whoever called the entry point. `body` must
// be an extern "C" function of this library, marked VANTRELL_RELEASING_BODY.
//
//   VANTRELL_RELEASING_ENTRY_C4(name, body): a VANTRELL_CALL function of four
//     pointer-sized or smaller arguments, e.g. the capture library's thumbnail
//     callbacks.
//   VANTRELL_RELEASING_MEMBER(Class::Method, body): the definition of a virtual
//     member function without arguments declared [[gnu::naked]]; body receives
//     `this`.
#define VANTRELL_RELEASING_BODY extern "C" __attribute__((used, noinline))

#define VANTRELL_ASM_STR2(x) #x
#define VANTRELL_ASM_STR(x) VANTRELL_ASM_STR2(x)

#if defined(__x86_64__)
// System V: the arguments are still in their registers when body is called.
#define VANTRELL_RELEASING_TAIL(body)       \
  "sub $8, %rsp\n"                          \
  "call " #body                             \
  "\n"                                      \
  "test %rax, %rax\n"                       \
  "jz 1f\n"                                 \
  "mov %rax, (%rsp)\n"                      \
  "call vantrell_module_release_function\n" \
  "mov (%rsp), %rdi\n"                      \
  "add $8, %rsp\n"                          \
  "jmp *%rax\n"                             \
  "1:\n"                                    \
  "add $8, %rsp\n"                          \
  "ret\n"
#define VANTRELL_RELEASING_ENTRY_C4(name, body, ...)                  \
  extern "C" __attribute__((naked)) void name(__VA_ARGS__) noexcept { \
    asm(VANTRELL_RELEASING_TAIL(body));                               \
  }
#define VANTRELL_RELEASING_MEMBER(qualified, body) \
  void qualified() { asm(VANTRELL_RELEASING_TAIL(body)); }

#elif defined(__i386__)
#if defined(_WIN32)
#define VANTRELL_ASM_SYMBOL(name) "_" #name
// FreeLibrary is stdcall and pops its one argument; our callers (cdecl, or
// thiscall without arguments) pop only what they pushed. The return address
// moves down one slot and the pin takes its place, so the stack is where the
// caller expects it once FreeLibrary returns.
#define VANTRELL_RELEASE_JUMP \
  "pop %ecx\n"                \
  "mov (%esp), %edx\n"        \
  "push %edx\n"               \
  "mov %ecx, 4(%esp)\n"       \
  "jmp *%eax\n"
#else
#define VANTRELL_ASM_SYMBOL(name) #name
// dlclose is cdecl: its argument goes into our first argument's slot, which
// the callee owns.
#define VANTRELL_RELEASE_JUMP \
  "pop %ecx\n"                \
  "mov %ecx, 4(%esp)\n"       \
  "jmp *%eax\n"
#endif
// After body: eax holds the pin. The release function is fetched with the pin
// saved on the stack, the stack kept 16-byte aligned at each call.
#define VANTRELL_RELEASING_AFTER_BODY \
  "test %eax, %eax\n"                                                          \
  "jz 1f\n"                                                                    \
  "push %eax\n"                                                                \
  "sub $8, %esp\n"                                                             \
  "call " VANTRELL_ASM_SYMBOL(vantrell_module_release_function) "\n"           \
  "add $8, %esp\n" VANTRELL_RELEASE_JUMP "1:\n"                                \
  "ret\n"
// Four stack arguments, copied for body below 12 bytes of padding.
#define VANTRELL_RELEASING_ENTRY_C4(name, body, ...)                                    \
  extern "C" __attribute__((naked)) void VANTRELL_CALL name(__VA_ARGS__) noexcept {     \
    asm("sub $12, %esp\n"                                                             \
        "pushl 28(%esp)\n"                                                            \
        "pushl 28(%esp)\n"                                                            \
        "pushl 28(%esp)\n"                                                            \
        "pushl 28(%esp)\n"                                                            \
        "call " VANTRELL_ASM_SYMBOL(body) "\n"                                        \
        "add $28, %esp\n" VANTRELL_RELEASING_AFTER_BODY); \
  }
#if defined(_WIN32)
// Member functions are thiscall: `this` arrives in ecx.
#define VANTRELL_RELEASING_MEMBER(qualified, body)          \
  void qualified() {                                        \
    asm("sub $8, %esp\n"                                  \
        "push %ecx\n"                                     \
        "call " VANTRELL_ASM_SYMBOL(body) "\n"            \
        "add $12, %esp\n" VANTRELL_RELEASING_AFTER_BODY); \
  }
#else
#define VANTRELL_RELEASING_MEMBER(qualified, body)          \
  void qualified() {                                        \
    asm("sub $8, %esp\n"                                  \
        "pushl 12(%esp)\n"                                \
        "call " VANTRELL_ASM_SYMBOL(body) "\n"            \
        "add $12, %esp\n" VANTRELL_RELEASING_AFTER_BODY); \
  }
#endif
#else
#error "releasing entry points are written for x86 and x86-64"
#endif
