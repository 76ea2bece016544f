/*
 * Marks what the shared library exports, even when the build hides symbols by default.
 */
#pragma once
#define PIXCODEC_API __attribute__((visibility("default")))
