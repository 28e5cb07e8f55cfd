// SPDX-License-Identifier: Apache-2.0
/// <reference path="daveri.d.ts" />
// A course page written against the client's types: every call below must
// type-check with --strict.

async function startCourse(): Promise<void> {
    const init = await daveri.call("initialize");
    const semver: string = init.version.semver;

    await daveri.call("saveDBItems", { progress: "3", score: 42 });
    const loaded = await daveri.call("loadDBItems", ["progress", "score"]);
    const progress: string | undefined = loaded.data["progress"];

    const rows = await daveri.call("dbSql", "select ? as one", [1]);
    const first: unknown = rows.data[0]["one"];

    const done = await daveri.call("downloadFile", "http://example.org/a.pdf", "/books", "a.pdf", {
        onProgress: (data) => {
            const ratio: number = data.total > 0 ? data.progress / data.total : 0;
            console.log(ratio);
        },
        timeout: 60000,
    });
    const where: string = done.downloaded_path;

    const info = await daveri.call("fsItemsInfo", { intro: "/media/intro.mp3" });
    const entries = await daveri.call("zipListContents", "/a.zip");
    const names: string[] = entries.data.map((e) => e.zipPath);

    try {
        await daveri.call("initializePlugin", "Storage", { path: "/tmp/store" });
    } catch (e) {
        const error = e as DaveriError;
        console.log(error.event, error.code);
    }

    const stop = daveri.on("applicationEvent", (data) => {
        const url: string = data.url;
        const link: string = daveri.openedLink(data);
        console.log(url, link, daveri.openedLink(url));
    });
    stop();
    daveri.on("*", (data, event) => console.log(event, data));

    const shell = await daveri.ready;
    shell.fsContentsRootPath(daveri.newUuid());

    await daveri.call("exitApplication", 0);
    console.log(semver, progress, first, where, info.uuid, names);
}

startCourse();
