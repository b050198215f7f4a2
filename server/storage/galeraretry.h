// Which failed MariaDB statements are sent again, and after what pause.
//
// On a Galera cluster a write that conflicts with a write committed on
// another node at the same moment is refused at certification and rolled
// back; the node answers it as a deadlock (1213). A row lock held too long
// ends in 1205, a node that is joining or has lost its cluster answers
// 1047 until it is synced again. In all three the statement was rolled
// back whole (every statement runs on its own, in autocommit), so sending it
// again cannot apply it twice: it is retried a few times with a short
// jittered pause, and answered as a failure only when it still fails.
//
// A connection lost in the middle of a statement (2006, 2013) is retried
// for reads only: a write may have been committed before the answer was
// lost. A connection that could not be opened at all (the node is down,
// or it is not synced and was refused) sent nothing, so it is retried for
// both.
#pragma once

#include <chrono>

class GaleraRetry
{
public:
    // Attempts in all, the first one included.
    static constexpr int MaxAttempts = 4;

    // MariaDB error numbers the policy knows.
    enum Code : int {
        LockWaitTimeout = 1205,
        Deadlock = 1213,      // also a Galera certification failure
        NotReady = 1047,      // WSREP has not yet prepared node for application use
        ServerGone = 2006,
        LostConnection = 2013,
    };

    // One row: wsrep_on and wsrep_ready of the node (NULL where the server
    // has no such variable). Only a node with wsrep_on ON is in a cluster;
    // it may be used while its wsrep_ready is ON.
    static constexpr const char *ReadyQuery =
        "SELECT (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_VARIABLES WHERE VARIABLE_NAME = 'WSREP_ON'), "
        "(SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'WSREP_READY')";

    // Whether a statement that failed with 'code' may be sent again.
    // 'code' 0 with 'notOpened' true: the connection could not be opened.
    static bool mayRetry(int code, bool write, bool notOpened = false);

    // The pause before retry number 'retry' (1, 2, ...): doubling from
    // about 20 ms, with up to half of it again at random so that copies
    // that collided do not collide again in step.
    static std::chrono::milliseconds pause(int retry);
};
