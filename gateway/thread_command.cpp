// The handler of the threads mode (t): how many threads a move's solve may
// use, read or changed on a live object.
//
// Usage (h the handle, f = labrixgate):
//   h = f(h, 't', n)          n threads from now on: a whole number from 1 to
//                             64, or 0 for the default (the processors this
//                             process may use; under MATLAB at most
//                             maxNumCompThreads)
//   [h, n] = f(h, 't')        the object's count, as a double
//   [h, n] = f(h, 't', 0)     sets the default and returns what it is
// The value is checked before the object changes.
#include <cmath>

#include "gateway/gateway.h"
#include "optimizer/lumora.h"

void handleThreads(Lumora& object, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    const char* id = "Labrix:threads";
    if (nrhs > 3) mexErrMsgIdAndTxt(id, "Too many input arguments");
    if (nlhs > 2) mexErrMsgIdAndTxt(id, "too many output arguments");
    if (nrhs == 3) {
        const mxArray* a = prhs[2];
        // The class is known before any data is read: a function handle or
        // an object is refused without being touched.
        if (!(mxIsNumeric(a) || mxIsLogical(a)) || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfElements(a) != 1)
            mexErrMsgIdAndTxt(id, "n must be a real numeric scalar");
        const double n = mxGetScalar(a);
        if (!(n >= 0 && n <= Lumora::kMostThreads) || n != std::floor(n))
            mexErrMsgIdAndTxt(id, "n must be a whole number from 0 (the processors this process may use) to 64");
        object.setThreads(static_cast<int32_t>(n));
    } else if (nlhs < 2) {
        mexErrMsgIdAndTxt(id, "expected h = labrixgate(h, 't', n) or [h, n] = labrixgate(h, 't')");
    }
    if (nlhs == 2) plhs[1] = mxCreateDoubleScalar(object.threads());
}
