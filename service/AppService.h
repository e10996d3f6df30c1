#pragma once

#include "service/AppServiceLog.h"
