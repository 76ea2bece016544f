#include "DC.h"

CDC::~CDC() = default;
