/*
 * Hands the parent widget to the switchable base and adds nothing.
 */
#include "KxOutlineViewWEnable.h"

KxOutlineViewWEnable::KxOutlineViewWEnable(QWidget *parent) : KxSwitchableItemView(parent) {}

KxOutlineViewWEnable::~KxOutlineViewWEnable() = default;
