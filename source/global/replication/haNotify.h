#pragma once
// The progress notifier of the role procedures.
//
// A step is a code with an optional text; setHostName names the host that
// the following steps concern. Every procedure accepts a null notifier and
// then reports nothing.

#include <zelk/rtl/tchar.h>

namespace replication
{

// Step codes (the console notifier gives each its text).
enum haNotifyCode
{
    HA_SET_ROLE_SLAVE = 1,
    HA_SET_ROLE_MASTER = 2,
    HA_CHANNEL_NAME = 3,
    HA_START_SLAVE = 4,
    HA_STOP_SLAVE = 5,
    HA_STOP_SLAVE_ALL = 6,
    HA_CHANGE_MASTER_POS = 7,
    HA_CHANGE_MASTER_GTID = 8,
    HA_WAITING_TRX = 9,
    HA_WAIT_TRX_DONE = 10,
    HA_SLAVE_LIST = 11,
    HA_PROMOTE = 12,
    HA_PROMOTE_CHANNEL = 13,
    HA_WAITING_UNTIL = 14,
    HA_WAIT_UNTIL_DONE = 15,
    HA_READ_ONLY_OFF = 16,
    HA_OK = 17,
    HA_NG = 18,
    HA_SQL_DELAY = 19,
    HA_MESSAGE = 20,
};

class haNotify
{
public:
    virtual ~haNotify() {}
    virtual void onUpdate(int code, const _TCHAR* text) = 0;
    virtual void setHostName(const _TCHAR* host) = 0;
};

} // namespace replication
