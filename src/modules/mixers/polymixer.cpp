/*
 * Binds the type name "Polymixer" to the class that declares its I/O.
 */
#include "modules/mixers/polymixer.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("Polymixer", QuorvelanderModules::Polymixer);
