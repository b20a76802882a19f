import { render } from "preact";
import "./stile.css";
import { Applicazione } from "./app";

render(<Applicazione />, document.getElementById("root")!);
