// For the end-to-end tests of a full settings store: a running service's disk made full without privilege, and
// the administration client run as a program (DumpRegistry, in TestFiles.h, compares the store before and after).
// Header-only.
#pragma once

#include "ChildProcessTestSupport.h"
#include "TestFiles.h"

#include <sys/resource.h>

namespace fc::test {

// From now on every write of the process to a file fails (EFBIG, as ENOSPC on a full disk; the services ignore
// SIGXFSZ so that it is a refusal, not their end). Its open files and the registry's mapped index stay usable,
// so it reads as before. An ordinary user may lower a limit of a process of its own.
inline bool FillDiskOf(pid_t pid)
{
    rlimit limit{};
    if (::prlimit(pid, RLIMIT_FSIZE, nullptr, &limit) != 0) return false;
    limit.rlim_cur = 0;
    return ::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr) == 0;
}

// fc-admin on the loopback port with these arguments, run to its end.
inline TProgramResult RunFcAdmin(uint16_t port, const String& password, std::vector<String> args)
{
    args.insert(args.begin(), {"--port", std::to_string(port), "--password", password});
    TChildProcess admin(ProgramPath("fc-admin"), std::move(args));
    TProgramResult result;
    result.Code = admin.WaitExit();
    result.Out = admin.Out;
    result.Err = admin.Err;
    return result;
}

} // namespace fc::test
