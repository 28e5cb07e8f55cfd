// SPDX-License-Identifier: Apache-2.0
/// <reference path="daveri.d.ts" />
// loadDBItems takes a list of keys, not one key: this must not compile.
daveri.call("loadDBItems", "progress");
