/*
 * Node state behind a predicate, by default a true one, with nested predicates as children.
 */
#pragma once

#include "Predicate.h"

namespace Kx {

struct Predicate::Node {
    Kind kind = Kind::True;
    Operator op = Operator::Equal;
    int options = NoOptions;
    Modifier modifier = Modifier::Direct;
    Expression left;
    Expression right;
    QList<Predicate> subpredicates;
};

} // namespace Kx
