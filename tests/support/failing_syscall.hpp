// SPDX-License-Identifier: MIT
// Makes one system call fail from now on in the calling process, through a
// seccomp filter, to reach failure paths that a file system cannot be made to
// take (a directory sync that fails with EIO). Call it in a forked child
// only: the filter cannot be removed again.
#ifndef QORV_TESTS_SUPPORT_FAILING_SYSCALL_HPP
#define QORV_TESTS_SUPPORT_FAILING_SYSCALL_HPP

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qorvtest {

// Every later call of the system call `number` fails with `error`. Returns
// why the filter cannot be installed (qemu-user refuses seccomp), or empty.
inline std::string failSyscall(long number, int error) {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 0), // seccomp_data.nr
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        return std::string("no seccomp filter: ") + std::strerror(errno);
    }
    return std::string();
}

} // namespace qorvtest

#endif
