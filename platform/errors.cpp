#include "platform/platform.h"

namespace platform {

std::string ErrorText(int code)
{
    switch (code) {
    case ErrorFileNotFound: return "File not found";
    case ErrorPathNotFound: return "Path not found";
    case ErrorAccessDenied: return "File access denied";
    case ErrorDiskFull: return "Disk full";
    case ErrorNegativeSeek: return "Negative seek";
    case ErrorReadFault: return "Disk read error";
    case ErrorWriteFault: return "Disk write error";
    case ErrorNotOpen: return "File not open";
    default: return "I/O error " + std::to_string(code);
    }
}

void RaiseIoError(int code)
{
    throw RuntimeError(code, ErrorText(code));
}

void CheckIo()
{
    int code = IoResult();
    if (code != 0) RaiseIoError(code);
}

}  // namespace platform
