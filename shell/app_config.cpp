#include "shell/app_config.hpp"
