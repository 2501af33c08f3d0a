#pragma once

// Takes CAP_NET_ADMIN from this process for good: from its own sets and from the bounding set,
// so that no program it starts (not even the cut helper, run as root) holds it. Needs root.

#include <linux/capability.h>

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Changes this process's own sets of capabilities with `change`, for CAP_NET_ADMIN's word.
template <typename Change>
bool changeNetAdmin(Change change)
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    change(data[CAP_NET_ADMIN / 32], 1u << (CAP_NET_ADMIN % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

inline bool dropNetAdminForGood()
{
    if (::prctl(PR_CAPBSET_DROP, CAP_NET_ADMIN, 0, 0, 0) != 0)
        return false;
    return changeNetAdmin([](__user_cap_data_struct& d, unsigned bit) {
        d.effective &= ~bit;
        d.permitted &= ~bit;
        d.inheritable &= ~bit;
    });
}

// Takes CAP_NET_ADMIN out of this process's effective set while it lives and puts it back
// after, so that the code under test goes the way of a process without the right; the
// helper, started by root, still holds it.
class WithoutEffectiveNetAdmin {
public:
    WithoutEffectiveNetAdmin() : m_ok(setEffective(false)) {}
    ~WithoutEffectiveNetAdmin() { setEffective(true); }
    WithoutEffectiveNetAdmin(const WithoutEffectiveNetAdmin&) = delete;
    WithoutEffectiveNetAdmin& operator=(const WithoutEffectiveNetAdmin&) = delete;
    bool ok() const { return m_ok; }

private:
    static bool setEffective(bool on)
    {
        return changeNetAdmin([on](__user_cap_data_struct& d, unsigned bit) {
            d.effective = on ? (d.effective | bit) : (d.effective & ~bit);
        });
    }
    bool m_ok;
};
