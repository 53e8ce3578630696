export { classifyError, describeError, errorLogText, errorStatus, errorText } from "./classify";
export type { ErrorDescription, ErrorKind } from "./classify";
export { installGlobalErrorReporting, reportClientError, stripUrlSecrets } from "./report";
export type { ClientErrorReport } from "./report";
