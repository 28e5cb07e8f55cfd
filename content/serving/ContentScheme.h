// SPDX-License-Identifier: Apache-2.0
#pragma once

// Declares the "dazuzo" scheme to the web engine: path syntax, a local
// scheme whose pages may load local files. The engine takes scheme
// declarations only before the application object exists, so the program
// calls this first thing in main, before the interceptor and the scheme
// handler are installed.
void declareContentScheme();
