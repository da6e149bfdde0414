// The stand-in host's gateway services: the error call, and calling and
// loading modules.
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "tests/standin/arena.hpp"
#include "tests/standin/standin.hpp"

namespace {

// The error of the call in progress; plain data, as it crosses a long jump.
struct RaisedError {
    // Fixed sizes, terminator included: a longer text is cut, to 255 characters here and 1023 in
    // the message.
    char identifier[256];
    char message[1024];
};

// Points into the stack frame of run_gateway and is set only while the gateway runs; both ways out
// clear it. There is one for the whole process, so calls must not nest or overlap.
std::jmp_buf* active_call = nullptr;
RaisedError raised;

// Kept free of C++ objects: the long jump out of the gateway lands here.
bool run_gateway(standin::Gateway gateway, int output_count, mxArray** outputs, int input_count,
                 const mxArray** inputs) {
    std::jmp_buf call_end;
    active_call = &call_end;
    // Returns 0 when the jump point is set, and 1 when mexErrMsgIdAndTxt jumps back here.
    if (setjmp(call_end) != 0) {
        active_call = nullptr;
        return false;
    }
    gateway(output_count, outputs, input_count, inputs);
    active_call = nullptr;
    return true;
}

}  // namespace

// Does not return to the module.
extern "C" void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
    // Without a running gateway there is no valid frame to jump to.
    if (active_call == nullptr) {
        std::fprintf(stderr, "stand-in host: mexErrMsgIdAndTxt outside a call\n");
        std::abort();
    }
    std::snprintf(raised.identifier, sizeof raised.identifier, "%s", identifier);
    std::va_list arguments;
    va_start(arguments, format);
    // The text must be complete in `raised` before the jump, which abandons the module's frames
    // and the arguments with them.
    std::vsnprintf(raised.message, sizeof raised.message, format, arguments);
    va_end(arguments);
    std::longjmp(*active_call, 1);
}

namespace standin {

Outcome call(Gateway gateway, int output_count, const std::vector<const mxArray*>& inputs) {
    std::vector<mxArray*> created;  // by the call, through the host
    // At least one slot even when no output is asked for, as a MATLAB gateway may set its first
    // output then too.
    std::vector<mxArray*> slots(output_count > 0 ? static_cast<std::size_t>(output_count) : 1, nullptr);
    std::vector<const mxArray*> arguments = inputs;
    // Has to be ended on both paths, which works because run_gateway returns normally after an
    // error as well.
    begin_call_arena(created);
    const bool returned = run_gateway(gateway, output_count, slots.data(), static_cast<int>(arguments.size()),
                                      arguments.data());
    end_call_arena();

    Outcome outcome;
    outcome.failed = !returned;
    if (returned) {
        for (mxArray* slot : slots) {
            // Outputs end at the first empty slot; an array in a later one is deleted with the
            // rest.
            if (slot == nullptr) break;
            // The caller takes what the slots hold; the host reclaims the rest.
            for (mxArray*& held : created)
                if (held == slot) held = nullptr;
            outcome.outputs.emplace_back(slot);
        }
    } else {
        outcome.identifier = raised.identifier;
        outcome.message = raised.message;
    }
    // Entries handed to the outcome are null by now, so deleting them does nothing. After an error
    // every array created is freed here.
    for (mxArray* held : created) delete held;
    return outcome;
}

Module::Module(std::string path) : path_(std::move(path)) { load(); }
Module::~Module() { unload(); }

Outcome Module::call(int output_count, const std::vector<const mxArray*>& inputs) const {
    return standin::call(gateway_, output_count, inputs);
}

// unload clears handle_, so if load then throws, the destructor does not release the old library
// twice.
void Module::reload() {
    unload();
    load();
}

#if defined(_WIN32)
void Module::load() {
    HMODULE library = LoadLibraryA(path_.c_str());
    if (library == nullptr) throw std::runtime_error("cannot load " + path_);
    handle_ = library;
    gateway_ = reinterpret_cast<Gateway>(reinterpret_cast<void*>(GetProcAddress(library, "mexFunction")));
    if (gateway_ == nullptr) throw std::runtime_error(path_ + " exports no mexFunction");
}
void Module::unload() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}
#else
void Module::load() {
    // RTLD_NOW makes a missing host function fail here, not in the middle of a call; RTLD_LOCAL
    // keeps the symbols of one module from serving another.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    gateway_ = reinterpret_cast<Gateway>(dlsym(handle_, "mexFunction"));
    if (gateway_ == nullptr) throw std::runtime_error(path_ + " exports no mexFunction");
}
void Module::unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}
#endif

}  // namespace standin
