#!/usr/bin/env python3
# Writes the small style network of the ONNX model tests: input "image" [1, 3, H, W] (RGB in 0..1),
# one 1x1 convolution and a ReLU, output [1, 3, H, W]. Per pixel:
#   R' = 0.5 B + 0.1      G' = max(G - 0.5, 0)      B' = R
# Usage: make_conv_model.py OUT.onnx H W   (H or W 0: that side is left open)
import sys

import onnx
from onnx import TensorProto, helper

out_path, height, width = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
dims = [1, 3, height if height > 0 else "height", width if width > 0 else "width"]
weights = [0.0, 0.0, 0.5,
           0.0, 1.0, 0.0,
           1.0, 0.0, 0.0]
graph = helper.make_graph(
    [helper.make_node("Conv", ["image", "w", "b"], ["conv"], kernel_shape=[1, 1]),
     helper.make_node("Relu", ["conv"], ["stylized"])],
    "style",
    [helper.make_tensor_value_info("image", TensorProto.FLOAT, dims)],
    [helper.make_tensor_value_info("stylized", TensorProto.FLOAT, dims)],
    [helper.make_tensor("w", TensorProto.FLOAT, [3, 3, 1, 1], weights),
     helper.make_tensor("b", TensorProto.FLOAT, [3], [0.1, -0.5, 0.0])])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
onnx.checker.check_model(model)
onnx.save(model, out_path)
