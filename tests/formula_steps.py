"""A formula step of the step runner, as the worksheet records it, and its values."""
from halvoracore.steps import Step, StepParam
from halvoracore.tableops import TableopsC


def formula_step(text, return_type=None):
    step = Step()
    step.step_type = "RUN_FORMULA"
    step.step_params = {StepParam.NEW_COLUMN_NAME: "out", StepParam.FORMULA_EXPRESSION: text}
    if return_type:
        step.step_params[StepParam.FORMULA_RETURN_TYPE] = return_type
    return step


def formula_values(df, text):
    """The column the step adds to a copy of `df`."""
    return TableopsC().run_step(df.copy(), formula_step(text))["out"]
