/*
 * Ignores messages by default; a subclass can override setMessage() to show them.
 */
#include "KxIndeterminantProgress.h"

KxIndeterminantProgress::~KxIndeterminantProgress() = default;

void KxIndeterminantProgress::setMessage(const QString &) {}
