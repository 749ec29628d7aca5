/*
 * Fills the record by position through QStringList::value, which accepts a short list; names past
 * the seventh are ignored.
 */
#include "support/ChoicesNamed.h"

SetupChoicesRecord ChoicesNamed(const QStringList &names)
{
    SetupChoicesRecord c;
    c.tandemName = names.value(0);
    c.ardentName = names.value(1);
    c.ardent2Name = names.value(2);
    c.mosaiqName = names.value(3);
    c.aerolinkName = names.value(4);
    c.vizorName = names.value(5);
    c.rigkitName = names.value(6);
    return c;
}
