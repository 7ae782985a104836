#pragma once

// Bridges between the framework's references and Qt's strings and URLs, for
// the suite's own code. Conduits written against the kit need none of them.

#include "CvReferences.h"

#include <QString>
#include <QUrl>

// The Create forms hand out a reference the caller owns; a null QString or
// an invalid URL gives null.
CvStringRef CvStringCreateWithQString(const QString &string);
CvURLRef CvURLCreateWithQUrl(const QUrl &url);
// A null string for null or a non-string.
QString CvStringToQString(CvStringRef string);
// An empty URL for null or a non-URL.
QUrl CvURLToQUrl(CvURLRef url);
