import { describe, expect, it } from "vitest";
import { nome_file, origine_comune } from "../../src/percorsi";

describe("origine_comune", () => {
  it.each<[string[], string]>([
    [[], ""],
    [["C:\\work\\a", "C:\\work\\b"], "C:\\work"],
    [["C:\\a", "c:\\b"], "C:\\"],
    [["C:\\a", "D:\\b"], ""],
    [["C:\\x\\a"], "C:\\x"],
    [["C:\\Work\\a", "c:\\work\\b"], "C:\\Work"],
    [["C:\\dev\\a", "C:\\dev"], "C:\\"],
    [["D:\\"], "D:\\"],
    [["progetto"], ""],
    [["C:/work/a", "C:\\work/b"], "C:\\work"],
    [["\\\\server\\share\\a", "\\\\server\\share\\b"], "\\\\server\\share"],
    [["rel\\a", "rel\\b"], ""],
  ])("Windows paths %j give %j", (percorsi, atteso) => {
    expect(origine_comune(percorsi)).toBe(atteso);
  });

  it.each<[string[], string]>([
    [["/home/anna/a", "/home/anna/b"], "/home/anna"],
    [["/home/anna/a", "/srv/b"], "/"],
    [["/a"], "/"],
    [["/home/Anna/a", "/home/anna/b"], "/home"],
    [["/home/anna/progetti/x"], "/home/anna/progetti"],
  ])("paths of this platform %j give %j", (percorsi, atteso) => {
    expect(origine_comune(percorsi)).toBe(atteso);
  });
});

describe("nome_file", () => {
  it.each([
    ["C:\\Users\\anna\\archivi\\lavoro.age", "lavoro.age"],
    ["C:/Users/anna/archivi/lavoro.age", "lavoro.age"],
    ["/home/anna/archivi/lavoro.age", "lavoro.age"],
    ["lavoro.age", "lavoro.age"],
  ])("%s names %s", (percorso, atteso) => {
    expect(nome_file(percorso)).toBe(atteso);
  });
});
