#pragma once

#include "config/SetupChoices.h"

#include <QStringList>

// A choice with the applications' display names in the record's order: Tandem, Ardent,
// Ardent2, Mosaiq, AeroLink, Vizor, RigKit. Names left out stay empty; the flags keep their
// start values.
SetupChoicesRecord ChoicesNamed(const QStringList &names);
