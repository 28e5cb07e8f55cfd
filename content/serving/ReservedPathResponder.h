// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>

class QWebEngineUrlRequestJob;

// Answers the "dazuzo" requests below a reserved path that belongs to a part
// of the shell rather than to the course's entries (the SCORM player's page
// and its requests). Lives on the interface thread, where the scheme handler
// calls it.
class ReservedPathResponder : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ReservedPathResponder() override;

    // Answers (or fails) the job; name is the decoded path after the
    // reserved prefix, query is the request's query.
    virtual void respond(QWebEngineUrlRequestJob* job, const QString& name) = 0;
};
