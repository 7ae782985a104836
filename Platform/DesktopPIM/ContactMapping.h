#pragma once

#include "PimRecordTree.h"

#include <QByteArray>

#include <optional>

namespace Kx::Pim {

// Contacts of the sync truth and vCard 3.0, both ways. Values vCard has no
// field for travel in X-CORVANE- properties and parameters; properties of
// an existing card that the mapping does not cover are left as they are.

// The contact, its phones, e-mails, addresses, URLs, IMs, dates and custom
// fields, and its groups (the card's CATEGORIES). Nothing when the text is
// no vCard.
std::optional<PimRecordTree> contactFromVCard(const QByteArray &vcard);

// `existing` with the contact's mapped properties replaced by `contact`'s;
// a new card when `existing` is empty.
QByteArray vcardFromContact(const PimRecordTree &contact, const QByteArray &existing = {});

// The contact relationships the mapping fills, in the order of the card.
QStringList contactChildRelationships();

} // namespace Kx::Pim
