// <windows.h> without the A/W macros that would rename our own functions.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#undef PeekMessage
#undef IsDialogMessage
#undef DispatchMessage
#undef SendMessage
#undef PostMessage
#undef GetFileAttributes
#undef SetFileAttributes
#undef DeleteFile
#undef MessageBox
