// SPDX-License-Identifier: Apache-2.0
#include "CloseRequests.h"

CloseRequests::Action CloseRequests::request(qint64 now)
{
    if (m_unansweredSince < 0) {
        m_unansweredSince = now;
        return Action::AskPage;
    }
    return now - m_unansweredSince >= NotRespondingMs ? Action::OfferClose : Action::AskPage;
}

void CloseRequests::keepOpen()
{
    m_unansweredSince = -1;
}
