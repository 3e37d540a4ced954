#pragma once

// Registers the images and files compiled into the program. Call once after the application object exists
// (static libraries do not register their resources by themselves).
void initQuorvexResources();
