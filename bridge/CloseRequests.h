// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QtGlobal>

// When the learner asks to close the window, the page decides (it gets
// "onApplicationClose" and usually ends the program). A page that never
// answers would keep the window open for good, so a request made at least
// NotRespondingMs after an earlier one that is still unanswered lets the
// shell offer to close anyway. Times are milliseconds of a monotonic clock.
class CloseRequests
{
public:
    static constexpr qint64 NotRespondingMs = 3000;

    enum class Action {
        AskPage,     // send "onApplicationClose" to the page
        OfferClose,  // ask the learner whether to close anyway
    };

    // A close request at `now`.
    Action request(qint64 now);
    // The learner chose to keep the course open: the page has the say again,
    // and the next request starts a new wait.
    void keepOpen();

private:
    qint64 m_unansweredSince = -1;
};
