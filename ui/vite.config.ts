import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";

// The page is one document, one script, one style sheet and the title font.
// Nothing is inlined as data: the font stays a file of its own, so the table of
// embedded files holds it as one entry.
export default defineConfig({
  plugins: [preact()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    target: "es2022",
    rollupOptions: {
      output: {
        // the style sheet carries the entry's name, like the script
        assetFileNames: (asset) =>
          asset.names?.some((n) => n.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    include: ["test/unit/**/*.test.{ts,tsx}"],
    environment: "node",
    // A case is stopped only when it hangs: beside the builds and the other
    // suites a long case takes many times what it takes on a quiet machine.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
