/*
 * Gives marked symbols default visibility, so other modules can link them.
 */
#pragma once
#define RASTER_API __attribute__((visibility("default")))
