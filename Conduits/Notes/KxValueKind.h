#pragma once

#include <QString>

// The kind of value an attribute or relationship holds; the store maps each
// kind to a column type and a text form. None stands for an unknown type.
enum class KxValueKind {
    None,
    Array,
    Number,
    CalendarDate,
    Date,
    Color,
    Data,
    Dictionary,
    String,
    Url,
};

// The class name a kind stands for, as descriptions show it ("(null)" for None).
QString kxValueKindClassName(KxValueKind kind);
