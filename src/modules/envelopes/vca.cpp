/*
 * Registers one class under two names, so both behave alike.
 */
#include "modules/envelopes/vca.h"

#include "modules/catalogue.h"

QV_MODULE_CLASS("VCA2Ch", QuorvelanderModules::DualVCA);
QV_MODULE_CLASS("OutputVCA", QuorvelanderModules::DualVCA);
